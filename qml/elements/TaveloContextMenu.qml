// The device tree's pop-up menu: a menu with compact items and some room around them.
TaveloMenu {
    itemHeight: 22
    topPadding: 4
    bottomPadding: 4
}
