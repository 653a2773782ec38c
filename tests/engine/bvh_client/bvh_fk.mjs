// Loads a BVH file with three.js's BVHLoader and plays its clip on the loader's skeleton.
//
//   node bvh_fk.mjs FILE.bvh FRAME...
//
// Prints, one record per line:
//   BONE <name> <parent name or ->        every joint (End Sites left out), in file order
//   FRAMES <count> <frame time, s>
//   POS <frame> <name> <x> <y> <z>        world position of every joint at each FRAME
import { readFileSync } from 'node:fs';
import { AnimationMixer, LoopOnce, Vector3 } from 'three';
import { BVHLoader } from 'three/examples/jsm/loaders/BVHLoader.js';

const [file, ...frameArgs] = process.argv.slice(2);
const { skeleton, clip } = new BVHLoader().parse(readFileSync(file, 'utf8'));
const joints = skeleton.bones.filter((bone) => bone.name !== 'ENDSITE');

for (const bone of joints) {
  console.log(`BONE ${bone.name} ${bone.parent && bone.parent.isBone ? bone.parent.name : '-'}`);
}
const times = clip.tracks.length > 0 ? clip.tracks[0].times : [];
const frameTime = times.length > 1 ? times[1] - times[0] : 0;
console.log(`FRAMES ${times.length} ${frameTime}`);

// The animation system binds the tracks by bone name below the root bone, as an
// application would play the clip.
const root = skeleton.bones[0];
const mixer = new AnimationMixer(root);
const action = mixer.clipAction(clip);
action.setLoop(LoopOnce, 1);
action.clampWhenFinished = true;
action.play();

const world = new Vector3();
for (const arg of frameArgs) {
  const frame = Number.parseInt(arg, 10);
  if (!(frame >= 0 && frame < times.length)) throw new Error(`no frame ${arg}`);
  action.reset();  // a clip clamped at its end would otherwise stay there
  mixer.setTime(times[frame]);
  root.updateMatrixWorld(true);
  for (const bone of joints) {
    bone.getWorldPosition(world);
    console.log(`POS ${frame} ${bone.name} ${world.x} ${world.y} ${world.z}`);
  }
}
