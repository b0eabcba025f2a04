#pragma once

#include <QWidget>

/// \brief A plain horizontal line in the grey of the style's mid tone, as high as the widget and
/// never thinner than one device pixel, so that it shows at every scale factor.
class SeparatorLine : public QWidget {
    Q_OBJECT

public:
    explicit SeparatorLine(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};
