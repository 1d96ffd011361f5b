// The compress store mounted on a scripted bridge, past its first reads of
// the state and the preset list; the tests read the store as it is now.
import { act, render } from "@testing-library/react";
import { useCompressStore, type CompressStore } from "../compress/compressStore";
import { ConfirmProvider } from "../controls/ConfirmDialog";
import { presetRow, stateView } from "./compressRecords";
import { ScriptedBridge } from "./scriptedBridge";

let current: CompressStore | null = null;

function Holder({ bridge }: { bridge: ScriptedBridge }) {
  current = useCompressStore(bridge);
  return null;
}

export async function mountCompressStore(): Promise<ScriptedBridge> {
  const bridge = new ScriptedBridge();
  render(
    <ConfirmProvider>
      <Holder bridge={bridge} />
    </ConfirmProvider>,
  );
  await act(async () => {
    await bridge.last("get_compress_state").answer(stateView());
    await bridge.last("list_encode_presets").answer([presetRow("1080p-balanced")]);
  });
  return bridge;
}

// The store of the last mount, as its latest render left it.
export function compressStore(): CompressStore {
  if (!current) throw new Error("mountCompressStore() first");
  return current;
}
