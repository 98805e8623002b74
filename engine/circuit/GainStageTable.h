#pragma once

// The two gain stages together, Node3 (u) = tanh (c tanh u) / 1.5 with u Node2's drive times its
// input and c = 1.5 x Node3's gain, as a band-limited stage: each output sample is the average of
// that function over the straight path between consecutive drives,
// (H (u1) - H (u0)) / (u1 - u0) with H its antiderivative. H has no closed form, so it is
// tabulated once for each c the controls can give (Node3's gain is the supply factor times 2.5 or
// 3.75: ten values) when the program starts, and read with cubic interpolation.
//
// Treating the two stages as one function matters: the second stage steepens the first one's
// edges five times over, and band-limiting each on its own would leave the second working on
// edges whose timing the first had already blurred to the sample grid.
namespace GainStageTable
{
// The table for the c nearest to the given one (every c the controls give has its own).
struct Table;
const Table& nearest (float c) noexcept;

// y[i] = the average of the function from u[i - 1] to u[i], for i in [0, count); u[-1] must be
// readable (the previous drive).
void average (const Table& table, const float* u, float* y, int count) noexcept;

// The function itself at one drive (for checking the table).
float value (const Table& table, float u) noexcept;
float exactValue (float c, float u) noexcept;
float cOf (const Table& table) noexcept;

// A table's cells as the eight-lane form reads them: four cubic coefficients per cell for R (the
// antiderivative less its straight rise) and for the function's magnitude.
struct Cells
{
    const float* rest = nullptr;
    const float* values = nullptr;
    int numCells = 0;
    float cellsPerUnit = 0.0f, span = 0.0f, limit = 0.0f, closeDrives = 0.0f;
};

// average() eight outputs at a time, to the bit; returns how many it did (a multiple of eight).
// For processors with AVX2 only (CircuitNodes::avx2Available).
int averageWithAvx2 (const Cells& cells, const float* u, float* y, int count) noexcept;
} // namespace GainStageTable
