# p_lc and d_lc on ordinary queries, the grid ends, NaN and malformed input.
x <- c(-1, 0, 0.5, 2, 3.5)
b <- c(-2, -0.3, 0, -1, -4)
for (q in c(-2, -1, 0.25, 2, 3.5, 9, NaN, NA)) {
  print(.Call(tarvemix:::C_p_lc, q, x, b))
  print(.Call(tarvemix:::C_d_lc, q, x, b))
}
# Near-flat segments and values where exp() overflows or underflows.
for (bb in list(c(0, 1e-14), c(710, 711), c(-746, -745), c(-Inf, 0), c(-Inf, -Inf))) {
  print(.Call(tarvemix:::C_p_lc, 0.5, c(0, 1), bb))
}
bad <- list(list(1L, x, b), list(numeric(), x, b), list(0.1, 1:5, b),
            list(0.1, 1, 1), list(0.1, x, b[1:4]), list(0.1, as.list(x), b),
            list(0.1, 1:2^31, 1:2^31))
for (args in bad) {
  stopifnot(is.null(.Call(tarvemix:::C_p_lc, args[[1]], args[[2]], args[[3]])))
  stopifnot(is.null(.Call(tarvemix:::C_d_lc, args[[1]], args[[2]], args[[3]])))
}
