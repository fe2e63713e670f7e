// velmar-mail: the desktop program.
#include "ui/app/application.h"

int main(int argc, char** argv)
{
    return velmar::ui::RunGui(argc, argv);
}
