import QtQuick 2.15
import QtQuick.Controls 2.15

// A ring of dots turning once in 1250 ms while running; fades in and out.
BusyIndicator {
    id: control

    contentItem: Item {
        implicitWidth: 32
        implicitHeight: 32
        opacity: control.running ? 1 : 0
        visible: opacity > 0

        // Animated on this thread: `visible` follows the opacity as it changes, where an
        // animator would hand the value over only at the end and keep the ring hidden meanwhile.
        Behavior on opacity { NumberAnimation { duration: 250 } }

        Item {
            id: ring
            anchors.centerIn: parent
            width: Math.min(parent.width, parent.height)
            height: width

            RotationAnimator {
                target: ring
                running: control.visible && control.running
                from: 0
                to: 360
                loops: Animation.Infinite
                duration: 1250
            }

            Repeater {
                model: 8
                Rectangle {
                    x: ring.width / 2 - width / 2
                    y: ring.height / 2 - height / 2
                    width: ring.width / 5
                    height: width
                    radius: width / 2
                    color: window.theme.highlight
                    opacity: 0.25 + 0.75 * index / 7
                    transform: [
                        Translate { y: -ring.height / 2 + width / 2 },
                        Rotation { angle: index / 8 * 360; origin.x: width / 2; origin.y: height / 2 }
                    ]
                }
            }
        }
    }
}
