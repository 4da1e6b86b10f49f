; The run loop's in-line instructions in flat 32-bit code at 0x1000.
bits 32
org 0x1000

%define rA eax
%define rB ebx
%define rC ecx
%define rD edx
%define rSI esi
%define rDI edi
%define rBP ebp
%define rSP esp
%define RM_B 3
%define WSZ dword
%define VAL1 0x89ABCDEF
%define VAL2 0x7FFFFFFF
%define IMMW 0x0F0F0F0F
%define DEVICE 0x500000

%include "in_line_ops.inc"
