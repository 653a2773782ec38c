"""python -m quvo info FILE... | convert FOLDER [--out DIR] [--gltf] [--workers N]"""
import sys

from .cli import main

sys.exit(main())
