import sys
from PIL import Image
im = Image.open(sys.argv[1] + "/4k.png")
small = im.resize((1920, 1080), Image.BILINEAR)
print([small.width, small.height])
