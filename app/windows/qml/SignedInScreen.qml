import QtQuick
import Tolvan.Client

// The signed-in screen's place in the main window. The contact list fills it.
Item {
    id: screen
    required property var core
}
