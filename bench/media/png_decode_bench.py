import sys
from PIL import Image
im = Image.open(sys.argv[1] + "/4k.png")
im.load()
print([im.width, im.height])
