#include "devices/scsi.h"

void scsi_init() {}
void scsi_reset() {}
