# uniVarLCCens end to end on small good calls (exact, censored with infinite
# ends, weights, a single interval, restarted at the optimum) and on bad
# calls of every kind, which must return NULL.
fit <- function(l, r, x, b, w, k, flag = TRUE)
  .Call(tarvemix:::C_uniVarLCCens, l, r, x, b, w, k, flag)

set.seed(1)
v <- round(rnorm(40), 1)
x <- sort(unique(v)); n <- length(x); idx <- match(v, x)
b <- approx(x[c(1, n %/% 2, n)], c(-4, 0, -4), xout = x)$y
exact <- fit(idx, idx, x, b, rep(1, 40), c(1L, n %/% 2L, n))
str(exact)

xc <- c(-Inf, 0, 0.5, 1, 1.5, 2, Inf)
bc <- c(-Inf, -2, -1, 0, -1, -2, -Inf)
l <- c(1L, 2L, 2L, 3L, 4L, 4L, 5L, 6L, 3L)
r <- c(3L, 4L, 3L, 5L, 5L, 7L, 7L, 7L, 3L)
censored <- fit(l, r, xc, bc, c(1, 2, 1, 1, 0.5, 1, 1, 1, 1), c(2L, 4L, 6L), FALSE)
str(censored)
# Restarted from its own result.
k <- match(censored[[1]], xc)
b2 <- rep(-Inf, length(xc))
b2[min(k):max(k)] <- approx(censored[[1]], censored[[2]], xout = xc[min(k):max(k)])$y
str(fit(l, r, xc, b2, c(1, 2, 1, 1, 0.5, 1, 1, 1, 1), as.integer(k)))
# One observation on a finite grid, and no observation at all.
str(fit(1L, 3L, c(0, 1, 2), c(-1, 0, -1), 1, c(1L, 2L, 3L)))
str(fit(integer(0), integer(0), c(0, 1, 2), c(-1, 0, -1), numeric(0), c(1L, 3L)))

bad <- list(
  list(1, 2L, xc, bc, 1, c(2L, 4L)),
  list(1L, integer(0), xc, bc, 1, c(2L, 4L)),
  list(1L, 2L, 1:7, bc, 1, c(2L, 4L)),
  list(1L, 2L, xc, bc[1:3], 1, c(2L, 4L)),
  list(c(1L, 2L), c(2L, 3L), xc, bc, 1, c(2L, 4L)),
  list(1L, 2L, xc, bc, 1, c(2, 4)),
  list(0L, 2L, xc, bc, 1, c(2L, 4L)),
  list(1L, 99L, xc, bc, 1, c(2L, 4L)),
  list(NA_integer_, 2L, xc, bc, 1, c(2L, 4L)),
  list(1L, 2L, xc, bc, 1, 4L),
  list(1L, 2L, xc, bc, 1, c(4L, 2L)),
  list(1L, 2L, xc, bc, 1, c(2L, 8L)),
  list(1L, 2L, xc, bc, 1, c(1L, 4L)),
  list(1L, 2L, xc, bc, 1, c(2L, 7L)),
  list(1L, 2L, numeric(0), numeric(0), 1, c(1L, 2L))
)
for (args in bad) {
  stopifnot(is.null(fit(args[[1]], args[[2]], args[[3]], args[[4]], args[[5]], args[[6]])))
}
stopifnot(is.null(fit(1L, 2L, xc, bc, 1, c(2L, 4L), 1)))
cat("univariate calls done\n")
