// Where the main window takes the types of pieces other modules provide;
// every stand-in type has been replaced by its module.
#pragma once
#include <QWidget>

#include "app/textwindows.h"
