#include <cstdint>
#include <cstddef>
