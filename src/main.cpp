/*
 * Records the arguments and sets up the main thread before app_main takes over.
 */
#include "sash/base/fatal.h"
#include "sash/base/process.h"
#include "src/app_main.h"

int main(int argc, char** argv) {
  sash::record_process(argc, argv);
  sash::init_main_thread();
  quilo::app_main();
}
