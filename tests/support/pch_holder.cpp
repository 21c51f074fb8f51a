// Holds the test programs' precompiled GoogleTest header; it runs no test.
int main() {
    return 0;
}
