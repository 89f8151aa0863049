// Which rows of a long grid to put into the page: the rows that meet a band of the view, and how much room
// the rows left out take above and below them. Rows have their measured height once they have been
// drawn; the others are taken to be as high as the drawn ones are on average.
export class VisibleRows {
  constructor(gap) {
    this.gap = gap;
    this.heights = new Float64Array(0); // 0: not measured yet
    this.estimate = 0;
    this.sum = 0;
    this.measured = 0;
  }

  // A new set of rows: nothing of them is measured yet; the estimate stays.
  reset(rows) {
    this.heights = new Float64Array(rows);
    this.sum = 0;
    this.measured = 0;
  }

  // The rows' heights no longer hold (the grid's width changed): measure again from `estimate`.
  forget(estimate) {
    this.heights.fill(0);
    this.sum = 0;
    this.measured = 0;
    this.estimate = estimate;
  }

  get rows() {
    return this.heights.length;
  }

  height(row) {
    return this.heights[row] || this.estimate;
  }

  // From the first row's top to row `row`'s top.
  offset(row) {
    let y = 0;
    for (let r = 0; r < row; r++) y += this.height(r) + this.gap;
    return y;
  }

  // Notes row `row`'s drawn height; gives back how much it moved the rows below it.
  measure(row, height) {
    const before = this.height(row);
    if (!(height > 0) || Math.abs(height - before) < 0.5) return 0;
    if (this.heights[row]) this.sum -= this.heights[row];
    else this.measured++;
    this.heights[row] = height;
    this.sum += height;
    this.estimate = this.sum / this.measured;
    return height - before;
  }

  // The rows [first, last) that meet the band from `top` to `bottom` (measured from the first row's top),
  // at least one row when there are any; `before` and `after` are the room the rows left out take, gaps
  // included.
  span(top, bottom) {
    const rows = this.rows;
    if (rows === 0) return { first: 0, last: 0, before: 0, after: 0 };
    let first = rows - 1;
    let last = rows;
    let before = -1;
    let lastAt = -1;
    let y = 0;
    for (let r = 0; r < rows; r++) {
      const h = this.height(r);
      if (before < 0 && y + h >= top) {
        first = r;
        before = y;
      } else if (before >= 0 && lastAt < 0 && y > bottom) {
        last = r;
        lastAt = y;
      }
      y += h + this.gap;
    }
    // y is now the height of all rows with a gap after each.
    if (before < 0) before = y - this.height(first) - this.gap;
    if (lastAt < 0) lastAt = y;
    return { first, last, before, after: y - lastAt };
  }
}
