#include "tests/admin/AdminFormFixture.h"
