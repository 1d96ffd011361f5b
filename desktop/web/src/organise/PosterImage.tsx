import { useEffect, useState } from "react";
import { call, type BridgeLike } from "../bridge/commands";
import { classNames } from "../controls/Button";
import styles from "./PosterImage.module.css";

export interface PosterImageProps {
  bridge: BridgeLike;
  url: string | null;
  title?: string;
  size: "large" | "thumb";
}

// A title's poster at 2 : 3, fetched by the native side as a data URL; an
// empty frame until it arrives, and for good when it can't be had.
export function PosterImage({ bridge, url, title, size }: PosterImageProps) {
  const [shown, setShown] = useState<{ url: string; data: string } | null>(null);

  useEffect(() => {
    if (!url) return;
    let current = true;
    call(bridge, "get_poster", { url }).then(
      (data) => current && typeof data === "string" && setShown({ url, data }),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [bridge, url]);

  const data = shown && shown.url === url ? shown.data : null;
  return (
    <span className={classNames(styles.frame, styles[size])} data-testid="poster">
      {data && <img className={styles.image} src={data} alt={title ? `Poster for ${title}` : "Poster"} />}
    </span>
  );
}
