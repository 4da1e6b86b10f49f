; The run loop's in-line instructions in 16-bit code at 0x1000.
bits 16
org 0x1000

%define rA ax
%define rB bx
%define rC cx
%define rD dx
%define rSI si
%define rDI di
%define rBP bp
%define rSP sp
%define RM_B 7
%define WSZ word
%define VAL1 0xCDEF
%define VAL2 0x7FFF
%define IMMW 0x0F0F

%include "in_line_ops.inc"
