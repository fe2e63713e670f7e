#include "app/cli/cli.h"

int main(int argc, char** argv)
{
    return velmar::cli::Run(argc, argv);
}
