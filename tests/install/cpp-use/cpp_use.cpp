/*
 * The package check of one INF through the C++ header, with the version
 * and a name or two: "tavrin 1.2.0", a line per finding, then
 * "refusing N". Exits 0 when nothing refuses the package.
 */
#include <tavrin/parent.hpp>

#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: cpp_use PATH\\TO\\DRIVER.inf\n");
        return 2;
    }
    printf("tavrin %s\n", tavrin::parent::version().c_str());
    tavrin::parent::options o;
    o.inf_path = argv[1];
    o.target_windows = "none";
    const int refusing = tavrin::parent::check_package(o, [](const tavrin::parent::finding& f) {
        printf("%s %s: %s\n", tavrin::parent::finding_name(f.severity).c_str(), f.rule.c_str(), f.text.c_str());
    });
    printf("refusing %d\n", refusing);
    return refusing == 0 ? 0 : 1;
}
