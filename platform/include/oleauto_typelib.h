// Type library loading and registration functions.
#pragma once
