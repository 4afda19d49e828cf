import QtQuick 2.15

QtObject {
    property int vertical: 10
}
