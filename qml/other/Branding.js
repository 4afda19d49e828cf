.pragma library

// Names and addresses the user interface shows about the maker and the program.
var companyName = "Morva"
var companyHomePage = "https://www.morva.example"
var companyLicense = ":/other/licenses/morva.txt"
var applicationName = "TaveloConf"
var version = "1.2.2"
var fullName = applicationName + " " + version
