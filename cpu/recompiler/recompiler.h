// The recompiler: guest code translated into host code.
#pragma once

void rec_demote_hot_pages();
