// CD subcode files.
#pragma once

void subq_init();
void subq_reset();
