#include "app/cli/cli.h"

#include <clocale>

int main(int argc, char** argv)
{
    // Sizes and dates follow the user's locale; parsing never depends on it.
    std::setlocale(LC_ALL, "");
    return velmar::cli::Run(argc, argv);
}
