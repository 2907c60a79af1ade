// Quillion's program entry.
#include "app/MainFrm.h"

int main(int argc, char** argv) { return QuillionMain(argc, argv); }
