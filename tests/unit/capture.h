// Test helper: what a piece of code prints on standard output.
#pragma once

#include "shell/capture.h"
