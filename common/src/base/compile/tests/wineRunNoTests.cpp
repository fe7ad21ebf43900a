// A Windows program that exits 0 without running any test: the wine wrapper
// must not take it for a pass (see scripts/velorin.sh).
int main()
{
    return 0;
}
