// The program entry of velorin_bg_io_tool.
#include "velorin_bg_io_tool.h"

int main(int argc, char** argv)
{
    return bgIoToolMain(argc, argv);
}
