import QtQuick 2.15

QtObject {
    property ThemeColors select: ThemeColors {}
}
