// kximport's main under another name, for the fuzz target to call.
#define main kximport_main
#include "../kximport/kximport.cpp"
