# A tree 2,000 directories deep with a small file on each level, and the package whose
# function zips it: the archive of a package as `vemo get` takes it from a local file.
import os, sys, zipfile
top = sys.argv[1]
path = os.path.join(top, "deep")
for level in range(2000):
    path = os.path.join(path, "d")
    os.makedirs(path)
    with open(os.path.join(path, "f.txt"), "w") as out:
        out.write("level %d\n" % level)
lib = {
    "vemo.json": '{"module": "github.com/bench/deeplib", "version": "1.0.0", "entrypoint": "lib.vemo"}\n',
    "lib.vemo": "import std.archive\nexport fn zip(out, dir) = archive.zip_create(out, dir)\n",
}
with zipfile.ZipFile(os.path.join(top, "deeplib.zip"), "w") as z:
    for name, text in lib.items():
        z.writestr("deeplib-v1.0.0/" + name, text)
