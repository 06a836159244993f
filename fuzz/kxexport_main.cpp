// kxexport's main under another name, for the fuzz target to call.
#define main kxexport_main
#include "../kxexport/kxexport.cpp"
