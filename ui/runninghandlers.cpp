/*
 * Scopes nest by counting one shared depth; allReturned() is emitted only when the outermost Scope
 * ends.
 */
#include "ui/runninghandlers.h"

RunningHandlers::Scope::Scope()
{
    ++instance().m_depth;
}

RunningHandlers::Scope::~Scope()
{
    RunningHandlers& handlers = instance();
    if (--handlers.m_depth == 0)
        emit handlers.allReturned();
}

RunningHandlers& RunningHandlers::instance()
{
    static RunningHandlers handlers;
    return handlers;
}
