-- The tables of talvenor-order-server. `talvenor-order-server --init-database URI` runs this, or
-- `psql URI -f schema.sql`; running it again changes nothing.

-- One row for each valid Trade report, written by the order server that received it.
CREATE TABLE IF NOT EXISTS trades (
    -- Each start of a server draws a new random run; its reports are numbered from 1. A server
    -- sends a report again, with the same run and number, when it cannot know whether an earlier
    -- commit went through, so the key is what keeps a report from being stored twice.
    run             bigint           NOT NULL,
    report          bigint           NOT NULL,
    server          text             NOT NULL,
    received        timestamptz      NOT NULL,
    peer            text             NOT NULL,
    side            smallint         NOT NULL CHECK (side IN (0, 1)),
    symbol          text             NOT NULL,
    volume          bigint           NOT NULL CHECK (volume > 0),
    price           double precision NOT NULL CHECK (price > 0),
    username        text             NOT NULL,
    client_order_id text             NOT NULL,
    PRIMARY KEY (run, report)
);

-- The traders who may log in; a server reads a trader's row at each login.
CREATE TABLE IF NOT EXISTS accounts (
    user_id     text    PRIMARY KEY,
    -- What talvenor-order-server --hash-password prints (a password in plain text still works).
    password    text    NOT NULL,
    -- 0 for a trader, 1 for a restricted trader.
    trader_type integer NOT NULL
);
