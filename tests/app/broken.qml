import QtQuick 2.15
import Tavelo.Backend 1.0

// Fails to load: there is no such type.
NoSuchType {
}
