// The stashwell browser: each launch is a browser process of its own.

#include "host/BrowserApplication.h"

int main(int argc, char** argv) {
  auto app = stashwell::host::BrowserApplication::create();
  return app->run(argc, argv);
}
