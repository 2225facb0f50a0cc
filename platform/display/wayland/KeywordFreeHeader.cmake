# Run as `cmake -DHEADER=file -P KeywordFreeHeader.cmake` after
# wayland-scanner: the layer shell names an argument "namespace", which C++
# cannot compile as a parameter name; the header's copy of it is renamed.
file(READ ${HEADER} text)
string(REGEX REPLACE "([^A-Za-z0-9_])namespace([^A-Za-z0-9_])" "\\1name_space\\2" text "${text}")
file(WRITE ${HEADER} "${text}")
