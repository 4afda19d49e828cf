// The device tree's pop-up menu: a menu with compact items.
TaveloMenu {
    itemHeight: 20
}
