// The qxhost program: everything it does lives in the qxhost_cli library.
#include "qxhost/CommandLine.h"

int main(int argc, char** argv) {
    return qxcli::Main(argc, argv);
}
