// QuillBarrow's executable. For now it records its start and exits; the
// window and the loopback bridge come with the application shell.

#include "core/tools/diagnostics_log.h"

int main() {
    qb::tools::log_line("INFO", "QuillBarrow " QB_VERSION " starting");
    return 0;
}
