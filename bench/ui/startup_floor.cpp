// The floor of the start-up benchmark: a Qt Widgets program that shows one empty window of the
// login window's size, titled "Floor", and waits to be ended.

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Floor"));
    window.resize(300, 144);
    window.show();
    return QApplication::exec();
}
