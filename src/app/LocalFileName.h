#pragma once

#include <QString>

// The path part of a file URL names a drive path with a leading "/" ("/C:/x.pro"): that slash
// goes. Any other path, such as "/home/user/x.pro", is used as it is.
QString localFileName(const QString& filename);
