// The COM runtime a client uses (filled in with the server support).
#pragma once
