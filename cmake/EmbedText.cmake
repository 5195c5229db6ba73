# cmake -DIN=<text file> -DOUT=<source> -DFUNCTION=<name> -P EmbedText.cmake
# Writes a C++ source whose function vek::<name>() answers the file's bytes,
# so a data file kept in resources/ is compiled into the program unchanged.
file(READ "${IN}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
# Break the array into lines of 16 bytes so compilers and editors cope.
string(REGEX REPLACE "(('[^']*',){16})" "\\1\n    " _bytes "${_bytes}")
file(WRITE "${OUT}.tmp"
"// Generated from ${IN} by cmake/EmbedText.cmake: do not edit.
#include <string_view>

namespace vek {
namespace {
const char kBytes[${_size} + 1] = {
    ${_bytes}'\\0'};
}  // namespace

std::string_view ${FUNCTION}() { return std::string_view(kBytes, ${_size}); }

}  // namespace vek
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
