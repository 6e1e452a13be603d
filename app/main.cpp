// Entry point: start-up, the main window and its event loop, shutdown.
#include "gui/window/StartUp.h"

int main(int argc, char** argv) { return RunApplication(argc, argv); }
