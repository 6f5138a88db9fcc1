# Drops the "= symbol@bytes" of every export: cmake -DIN=<def> -DOUT=<def> -P undecorate.cmake
file(READ ${IN} text)
string(REGEX REPLACE " = [^\n]*" "" text "${text}")
file(WRITE ${OUT} "${text}")
