"""Writes the image benchmark's input into the directory given: a 3840 x 2160 RGB PNG
with the smooth gradients and fine noise of a photograph, at Pillow's default
compression."""
import sys

from PIL import Image, ImageChops

W, H = 3840, 2160
across = Image.linear_gradient("L").rotate(90).resize((W, H))
down = Image.linear_gradient("L").resize((W, H))
noise = Image.effect_noise((W, H), 12)
channels = [ImageChops.add(across, noise), ImageChops.add(down, noise), ImageChops.blend(across, down, 0.5)]
Image.merge("RGB", channels).save(sys.argv[1] + "/4k.png")
