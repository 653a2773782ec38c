// Reads a glTF file with readers we did not write.
//
//   node gltf_check.mjs validate FILE       the Khronos validator (validateBytes)
//   node gltf_check.mjs play FILE FRAME...  three.js's GLTFLoader and an AnimationMixer
//
// validate prints "ISSUES <errors> <warnings> <infos> <hints>" and one line per message
// ("MESSAGE <severity> <code> <pointer> <text>"); play prints, one record per line:
//   BONE <name> <parent name or ->     every joint of the skin, in skin order
//   CLIP <name> <duration, s> <tracks> <keyframes>
//   TIMES <t0> <t1> ...                the key times, s
//   POS <frame> <name> <x> <y> <z>     world position of every joint at each FRAME's key time
import { readFileSync } from 'node:fs';
import { AnimationMixer, LoopOnce, Vector3 } from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import validator from 'gltf-validator';

const [command, file, ...frameArgs] = process.argv.slice(2);
const bytes = readFileSync(file);

if (command === 'validate') {
  const report = await validator.validateBytes(new Uint8Array(bytes), { maxIssues: 0 });
  const i = report.issues;
  console.log(`ISSUES ${i.numErrors} ${i.numWarnings} ${i.numInfos} ${i.numHints}`);
  for (const m of i.messages) console.log(`MESSAGE ${m.severity} ${m.code} ${m.pointer || '-'} ${m.message}`);
} else if (command === 'play') {
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const gltf = await new Promise((resolve, reject) => new GLTFLoader().parse(buffer, '', resolve, reject));
  let skeleton = null;
  gltf.scene.traverse((object) => {
    if (object.isSkinnedMesh && skeleton === null) skeleton = object.skeleton;
  });
  if (skeleton === null) throw new Error('no skinned mesh');
  for (const bone of skeleton.bones) {
    console.log(`BONE ${bone.name} ${bone.parent && bone.parent.isBone ? bone.parent.name : '-'}`);
  }
  const clip = gltf.animations[0];
  const times = clip.tracks[0].times;
  console.log(`CLIP ${clip.name} ${clip.duration} ${clip.tracks.length} ${times.length}`);
  console.log(`TIMES ${Array.from(times).join(' ')}`);
  const mixer = new AnimationMixer(gltf.scene);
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
    gltf.scene.updateMatrixWorld(true);
    for (const bone of skeleton.bones) {
      bone.getWorldPosition(world);
      console.log(`POS ${frame} ${bone.name} ${world.x} ${world.y} ${world.z}`);
    }
  }
} else {
  throw new Error(`unknown command ${command}`);
}
