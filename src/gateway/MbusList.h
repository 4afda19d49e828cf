#pragma once

#include <list>

// The gateway lists travel under this name so that the Qt metatypes read "MbusList<...>".
template <typename T>
using MbusList = std::list<T>;
