// A VMC receiver: listens with osc's UDPPort (metadata on), and applies each frame to a
// T-pose humanoid built with three.js (every bone with a unit rest rotation, its rest
// offset from the T pose given in the rest file, the root and the hips placed as streamed).
//
// node vmc_receiver.mjs PORT REST.json FRAMES TIMEOUT_MS
// REST.json: {"Hips": [x, y, z], ...} the bones' T-pose world positions (Unity axes, metres).
// Prints READY once listening, then per frame (closed by its /VMC/Ext/T):
//   FRAME k t tags bundles     (t: /VMC/Ext/T; tags: distinct time tags among its bundles)
//   ROOT k x y z               (the root's world position)
//   ROT k bone w x y z         (the bone's world rotation)
//   POS k bone x y z           (the bone's world position by forward kinematics)
// and END k when FRAMES frames arrived or the time ran out.
import fs from "node:fs";
import osc from "osc";
import * as THREE from "three";

const [port, restPath, wanted, timeoutMs] = process.argv.slice(2);
const rest = JSON.parse(fs.readFileSync(restPath, "utf8"));

// Unity's humanoid hierarchy: a bone hangs from the nearest of its listed ancestors present.
const ancestors = {
  Hips: [], Spine: ["Hips"], Chest: ["Spine", "Hips"], UpperChest: ["Chest", "Spine", "Hips"],
  Neck: ["UpperChest", "Chest", "Spine", "Hips"], Head: ["Neck", "UpperChest", "Chest", "Spine", "Hips"],
};
for (const side of ["Left", "Right"]) {
  ancestors[side + "Shoulder"] = ["UpperChest", "Chest", "Spine", "Hips"];
  ancestors[side + "UpperArm"] = [side + "Shoulder", "UpperChest", "Chest", "Spine", "Hips"];
  ancestors[side + "LowerArm"] = [side + "UpperArm"];
  ancestors[side + "Hand"] = [side + "LowerArm"];
  ancestors[side + "UpperLeg"] = ["Hips"];
  ancestors[side + "LowerLeg"] = [side + "UpperLeg"];
  ancestors[side + "Foot"] = [side + "LowerLeg"];
  ancestors[side + "Toes"] = [side + "Foot"];
}

const root = new THREE.Object3D();
const bones = {};
const order = Object.keys(ancestors).filter((b) => b in rest);
for (const name of order) {
  const bone = new THREE.Object3D();
  bone.name = name;
  const parentName = ancestors[name].find((a) => a in rest);
  const parent = parentName ? bones[parentName] : root;
  parent.add(bone);
  if (parentName) {
    const [x, y, z] = rest[name], [px, py, pz] = rest[parentName];
    bone.position.set(x - px, y - py, z - pz);
  }
  bones[name] = bone;
}

let frames = 0;
let tags = new Set();
let bundles = 0;
const lines = [];
const f = (v) => v.toFixed(7);

function applyTransform(object, args, withPosition) {
  const v = args.map((a) => a.value);
  if (withPosition) object.position.set(v[1], v[2], v[3]);
  object.quaternion.set(v[4], v[5], v[6], v[7]);
}

function endFrame(t) {
  root.updateMatrixWorld(true);
  const k = frames++;
  lines.push(`FRAME ${k} ${t} ${tags.size} ${bundles}`);
  lines.push(`ROOT ${k} ${f(root.position.x)} ${f(root.position.y)} ${f(root.position.z)}`);
  const q = new THREE.Quaternion();
  const p = new THREE.Vector3();
  for (const name of order) {
    bones[name].getWorldQuaternion(q);
    bones[name].getWorldPosition(p);
    lines.push(`ROT ${k} ${name} ${f(q.w)} ${f(q.x)} ${f(q.y)} ${f(q.z)}`);
    lines.push(`POS ${k} ${name} ${f(p.x)} ${f(p.y)} ${f(p.z)}`);
  }
  tags = new Set();
  bundles = 0;
  if (frames >= Number(wanted)) finish();
}

let finished = false;
function finish() {
  if (finished) return;
  finished = true;
  lines.push(`END ${frames}`);
  // Exit only once the pipe took everything: the report is larger than a pipe's buffer.
  process.stdout.write(lines.join("\n") + "\n", () => process.exit(0));
}

const udp = new osc.UDPPort({ localAddress: "127.0.0.1", localPort: Number(port), metadata: true });
udp.on("bundle", (bundle) => {
  tags.add(bundle.timeTag.raw.join("."));
  ++bundles;
  for (const packet of bundle.packets) {
    if (packet.address === "/VMC/Ext/Root/Pos") applyTransform(root, packet.args, true);
    else if (packet.address === "/VMC/Ext/Bone/Pos") {
      const bone = bones[packet.args[0].value];
      // Receivers place the hips as streamed; every other bone keeps its rest offset.
      if (bone) applyTransform(bone, packet.args, packet.args[0].value === "Hips");
    } else if (packet.address === "/VMC/Ext/T") endFrame(packet.args[0].value);
  }
});
udp.on("ready", () => {
  // Room for a few seconds of frames while this process waits for the CPU (as far as the
  // system's limit allows).
  try { udp.socket.setRecvBufferSize(4 << 20); } catch (e) { /* the default stays */ }
  process.stdout.write("READY\n");
});
udp.on("error", (e) => { process.stderr.write(`receiver error: ${e.message}\n`); process.exit(1); });
udp.open();
setTimeout(finish, Number(timeoutMs));
