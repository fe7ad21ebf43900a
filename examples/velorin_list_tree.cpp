// velorin_list_tree: prints the library version and, given a server
// identity ("host", "host:database" or "host:port"), the display names of
// the nodes under the root of that server's tree, two levels deep.
//
//   velorin_list_tree [server-id]
#include <VelorinClientAPI.h>

#include <cstdio>

static void list(const VelorinNodeHandle& node, int depth)
{
    int count = 0;
    if (!node.getNumChildren(count)) {
        printf("%*s(children unavailable: %s)\n", depth * 2, "", node.lastError());
        return;
    }
    for (int i = 0; i < count; ++i) {
        VelorinNodeHandle child;
        VelorinStr name;
        VelorinStr type;
        if (!node.getChild(i, child) || !child.getDisplayName(name))
            continue;
        child.getNodeTypeStr(type);
        printf("%*s%s (%s)\n", depth * 2, "", name.c_str(), type.c_str());
        if (depth < 1)
            list(child, depth + 1);
    }
}

int main(int argc, char** argv)
{
    int major = 0, minor = 0, maint = 0;
    VelorinClientGetVersion(major, minor, maint);
    printf("libvelorinClientAPI %d.%d.%d\n", major, minor, maint);
    if (argc < 2)
        return 0;

    VelorinClient client;
    if (!client.init()) {
        fprintf(stderr, "Unable to initialize the Velorin client library\n");
        return 1;
    }
    VelorinServerHandle server{VelorinServerId(argv[1])};
    VelorinNodeHandle root;
    if (!server.getRootNode(root)) {
        fprintf(stderr, "%s: %s\n", argv[1], server.lastError());
        return 1;
    }
    VelorinStr name;
    server.getDisplayName(name);
    printf("%s\n", name.c_str());
    list(root, 0);
    return 0;
}
