// The DMA controller.
#pragma once

void dma_init();
void dma_reset();
void dma_service_channel0();
