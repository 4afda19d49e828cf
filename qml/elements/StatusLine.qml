// A read-only row of the status tab: wider label, no help button.
TaveloControlLine {
    labelWidth: 160
    showHelp: false
}
