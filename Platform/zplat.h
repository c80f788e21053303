#pragma once
// The Linux layer that stands in for the Windows facilities the client was written against.
namespace zplat {}
