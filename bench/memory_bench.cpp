// placeholder: filled in by its transport work
int main() { return 0; }
